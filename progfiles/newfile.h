// A file written anew and put in place only when complete: it is written under a temporary name
// in the target's folder and renamed over the target by `commit`, so a failed or stopped write
// leaves whatever the target held before. Used for the export's data file and every companion.
#pragma once

#include <cstdio>
#include <string>

namespace exportfiles {

class NewFile {
 public:
  NewFile() = default;
  ~NewFile() { discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // False when the target is a folder or no temporary file can be made beside it.
  bool open(const std::string& target);
  bool isOpen() const { return file_ != nullptr; }
  bool write(const char* data, std::size_t n);
  bool write(const std::string& s) { return write(s.data(), s.size()); }
  // `text` followed by CR LF.
  bool line(const std::string& text) { return write(text) && write("\r\n", 2); }
  // Flushes, closes and renames over the target; false when any of it failed (then nothing of the
  // new file is left).
  bool commit();
  // Drops the temporary file; the target keeps what it held.
  void discard();

 private:
  std::FILE* file_ = nullptr;
  std::string target_, temporary_;
  bool failed_ = false;
};

}  // namespace exportfiles
