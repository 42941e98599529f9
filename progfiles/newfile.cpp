// Files written under a temporary name and renamed when complete (see newfile.h).
#include "newfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace exportfiles {

bool NewFile::open(const std::string& target) {
  discard();
  struct stat st;
  if (target.empty() || (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return false;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string pattern = folder + "." + target.substr(folder.size()) + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  target_ = target;
  temporary_ = pattern;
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
  // The permissions an ordinary new file gets, not the temporary's private ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary_.c_str(), 0666 & ~mask);
  ok = ok && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) ::unlink(temporary_.c_str());
  temporary_.clear();
  return ok;
}

void NewFile::discard() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace exportfiles
