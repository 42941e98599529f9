// Files written under a temporary name and put in place when complete (see newfile.h).
#include "newfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace exportfiles {

bool FileGroup::commit() {
  std::vector<fylo2::Replacement*> all;
  for (auto& f : files_) all.push_back(f.get());
  fylo2::Replacement* failed = nullptr;
  const bool ok = fylo2::commitAll(all.data(), all.size(), &failed);
  failed_ = failed ? failed->target() : std::string();
  cause_ = failed ? fylo2::failureCause(*failed) : std::string();
  files_.clear();
  return ok;
}

bool FileGroup::keep(std::unique_ptr<fylo2::Replacement> file) {
  // An export may write a value-label file per field: past a few dozen, the complete files wait
  // closed, so the process never runs out of descriptors.
  if (files_.size() >= 64 && !file->park()) {
    failed_ = file->target();
    cause_ = fylo2::failureCause(*file);
    return false;
  }
  files_.push_back(std::move(file));
  return true;
}

bool NewFile::open(const std::string& target, FileGroup* group) {
  discard();
  auto replacement = std::make_unique<fylo2::Replacement>();
  if (!replacement->open(target)) return false;
  // The stream has a descriptor of its own; the replacement keeps its own for the sync and rename.
  const int fd = ::dup(replacement->fd());
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  replacement_ = std::move(replacement);
  group_ = group;
  failed_ = false;
  cause_.clear();
  return true;
}

bool NewFile::write(const char* data, std::size_t n) {
  if (!file_ || failed_) return false;
  if (n && std::fwrite(data, 1, n, file_) != n) failWith(errno);
  return !failed_;
}

void NewFile::startWriteback() {
  if (!file_ || failed_) return;
  if (std::fflush(file_) != 0) {
    failWith(errno);
    return;
  }
  // Only a request: a failure shows, if at all, in the sync at commit.
  ::sync_file_range(::fileno(file_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void NewFile::failWith(int error) {
  failed_ = true;
  if (cause_.empty()) cause_ = std::string(std::strerror(error ? error : EIO)) + ".";
}

bool NewFile::commit() {
  if (!file_) return false;
  bool ok = !failed_ && std::fflush(file_) == 0;
  if (!ok) failWith(errno);
  if (std::fclose(file_) != 0 && ok) {
    failWith(errno);
    ok = false;
  }
  file_ = nullptr;
  if (ok && group_) {
    FileGroup* group = group_;
    if (group->keep(std::move(replacement_))) return true;
    cause_ = group->failedCause();
    return false;
  }
  if (ok && !replacement_->commit()) {
    cause_ = fylo2::failureCause(*replacement_);
    ok = false;
  }
  replacement_.reset();
  return ok;
}

std::string unableToWrite(const std::string& path, const std::string& cause) {
  return "Unable to write " + path + "." + (cause.empty() ? std::string() : " " + cause);
}

void NewFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  replacement_.reset();
}

}  // namespace exportfiles
