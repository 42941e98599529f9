// A file written anew and put in place only when complete: it is written to a temporary file in
// the target's folder (fylo2::Replacement) and renamed over the target by `commit`, so a failed or
// stopped write leaves whatever the target held before. The files of one export go into a
// `FileGroup` and are put in place together when the whole export is done, or not at all. Used for
// the export's data file and every companion.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fylo2.h"

namespace exportfiles {

// The files of one export, complete and waiting to be put in place together.
class FileGroup {
 public:
  // Every file at its target, or (false) every target as it was and `failedTarget` naming the
  // file that could not be put in place. The group is empty afterwards either way.
  bool commit();
  // Drops every waiting file; the targets keep what they held.
  void discard() { files_.clear(); }
  const std::string& failedTarget() const { return failed_; }
  // Why it could not (fylo2::failureCause), "" when nothing failed.
  const std::string& failedCause() const { return cause_; }
  // Takes a complete file; false (and the file dropped) when it cannot be kept.
  bool keep(std::unique_ptr<fylo2::Replacement> file);

 private:
  std::vector<std::unique_ptr<fylo2::Replacement>> files_;
  std::string failed_, cause_;
};

class NewFile {
 public:
  NewFile() = default;
  ~NewFile() { discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // False when the target is a folder or no temporary file can be made beside it. With a group,
  // `commit` hands the complete file to the group instead of putting it in place.
  bool open(const std::string& target, FileGroup* group = nullptr);
  bool isOpen() const { return file_ != nullptr; }
  bool write(const char* data, std::size_t n);
  bool write(const std::string& s) { return write(s.data(), s.size()); }
  // Starts the disk's writing of what is written so far without waiting for it, so that the sync
  // at commit finds little left (for a large file written as it streams).
  void startWriteback();
  // `text` followed by CR LF.
  bool line(const std::string& text) { return write(text) && write("\r\n", 2); }
  // Flushes and puts the file in place (or in its group); false when any of it failed (then
  // nothing of the new file is left).
  bool commit();
  // Drops the temporary file; the target keeps what it held.
  void discard();
  // Why the last write or commit failed, for a user ("No space left on device."); "" without a failure.
  const std::string& cause() const { return cause_; }

 private:
  void failWith(int error);

  std::FILE* file_ = nullptr;
  std::unique_ptr<fylo2::Replacement> replacement_;
  FileGroup* group_ = nullptr;
  bool failed_ = false;
  std::string cause_;
};

// "Unable to write <path>." followed by the cause, when there is one.
std::string unableToWrite(const std::string& path, const std::string& cause);

}  // namespace exportfiles
