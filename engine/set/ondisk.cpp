// The files of a set opened for reading, as the set found them when it opened them: before a count
// a client asks whether any of them changed on disk (another file put in its place, or the file
// written over), since the set's index, maps, weights and the numbers kept from them would then
// no longer describe the records read. A set opened for writing changes its own files and is not
// watched.
#include <sys/stat.h>

#include "engine.h"
#include "select/query.h"

namespace nolk {

namespace {

bool watched(const NolkSet* set) { return set && set->ext && !std::strpbrk(set->ext->mode, "w+"); }

FileStamp stampOf(const std::string& path, const struct stat& st) {
  FileStamp s;
  s.path = path;
  s.device = uint64_t(st.st_dev);
  s.inode = uint64_t(st.st_ino);
  s.size = int64_t(st.st_size);
  s.modifiedSeconds = int64_t(st.st_mtim.tv_sec);
  s.modifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
  s.changedSeconds = int64_t(st.st_ctim.tv_sec);
  s.changedNanoseconds = int64_t(st.st_ctim.tv_nsec);
  return s;
}

void add(NolkSet* set, FileStamp s) {
  for (FileStamp& held : set->ext->stamps)
    if (held.path == s.path) return;  // the first open of a file is the one that counts
  set->ext->stamps.push_back(std::move(s));
}

}  // namespace

void stampFile(NolkSet* set, const fylo2::File* file) {
  struct stat st {};
  if (!watched(set) || !file || file->fd < 0 || ::fstat(file->fd, &st) != 0) return;
  add(set, stampOf(file->path, st));
}

void stampPath(NolkSet* set, const char* path) {
  struct stat st {};
  if (!watched(set) || !path || ::stat(path, &st) != 0) return;
  add(set, stampOf(path, st));
}

bool setChangedOnDisk(NolkSet* set) {
  if (!watched(set)) return false;
  if (set->ext->changedOnDisk) return true;
  for (const FileStamp& held : set->ext->stamps) {
    struct stat st {};
    if (::stat(held.path.c_str(), &st) != 0 || !(stampOf(held.path, st) == held)) {
      set->ext->changedOnDisk = true;
      return true;
    }
  }
  return false;
}

}  // namespace nolk

using namespace nolk;

extern "C" {

int NOLKDatChangedOnDisk(NolkDat* dat) {
  if (!dat || !setChangedOnDisk(dat->set)) return 0;
  // What the dat keeps from the files as they were is dropped: the numberings of its counts and
  // its weights held in memory, the numbers its selections read.
  freeCrossScratch(dat->crossScratch);
  dat->crossScratch = nullptr;
  freeSelectKept(dat->selectKept);
  dat->selectKept = nullptr;
  delete dat->weightCache;
  dat->weightCache = nullptr;
  return 1;
}

}  // extern "C"
