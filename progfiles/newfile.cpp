// Files written under a temporary name and put in place when complete (see newfile.h).
#include "newfile.h"

#include <unistd.h>

namespace exportfiles {

bool FileGroup::commit() {
  std::vector<fylo2::Replacement*> all;
  for (auto& f : files_) all.push_back(f.get());
  fylo2::Replacement* failed = nullptr;
  const bool ok = fylo2::commitAll(all.data(), all.size(), &failed);
  failed_ = failed ? failed->target() : std::string();
  files_.clear();
  return ok;
}

bool FileGroup::keep(std::unique_ptr<fylo2::Replacement> file) {
  // An export may write a value-label file per field: past a few dozen, the complete files wait
  // closed, so the process never runs out of descriptors.
  if (files_.size() >= 64 && !file->park()) {
    failed_ = file->target();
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
  return true;
}

bool NewFile::write(const char* data, std::size_t n) {
  if (!file_ || failed_) return false;
  if (n && std::fwrite(data, 1, n, file_) != n) failed_ = true;
  return !failed_;
}

bool NewFile::commit() {
  if (!file_) return false;
  bool ok = !failed_ && std::fflush(file_) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (ok && group_) return group_->keep(std::move(replacement_));
  ok = ok && replacement_->commit();
  replacement_.reset();
  return ok;
}

void NewFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  replacement_.reset();
}

}  // namespace exportfiles
