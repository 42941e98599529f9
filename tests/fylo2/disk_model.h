// A power loss as a disk meets it, for the tests of files put in place. The model follows the
// replacement's step hook and keeps what a sync made durable, nothing else:
//  - a folder's entries are as they were at its last sync (or when the model began): a rename,
//    link, create or unlink in it that no later sync of that folder covered is undone;
//  - a file's bytes are as they were at its last sync (or when the model began); a file never
//    synced is empty.
// This is the least a POSIX file system promises after fsync of a file and of its folder, which is
// all the journal relies on; real disks keep more (a prefix of what followed), never less, and the
// kill tests cover the other end, where everything done is kept.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fylo2_testing.h"
#include "harness.h"

namespace diskmodel {

class DiskModel {
 public:
  // Begins with the folders as they are now, everything in them durable; `root` holds them all.
  DiskModel(std::string root, const std::vector<std::string>& folders) : root_(std::move(root)) {
    for (const std::string& f : folders) {
      struct stat st {};
      if (::stat(f.c_str(), &st) != 0) continue;
      Folder& folder = folders_[key(st)];
      folder.path = f;
      folder.entries = listing(f, true);
    }
  }

  // Called from the step hook before each step: a sync is taken as done.
  void step(fylo2::testing::Step step, const char* path) {
    struct stat st {};
    if (step == fylo2::testing::Step::Sync && ::stat(path, &st) == 0) content_[key(st)] = harness::readFile(path);
    if (step == fylo2::testing::Step::SyncFolder && ::stat(path, &st) == 0) {
      auto at = folders_.find(key(st));
      if (at != folders_.end()) at->second.entries = listing(at->second.path, false);
    }
  }

  // Writes the tree as the disk would hold it after a power loss now under `to`, in the layout it
  // has under the root (files that were one file with several names stay so).
  void image(const std::string& to) const {
    std::map<Key, std::string> written;
    for (const auto& [id, folder] : folders_) {
      const std::string dest = to + folder.path.substr(root_.size());
      harness::fs::create_directories(dest);
      for (const auto& [name, e] : folder.entries) {
        const std::string path = dest + "/" + name;
        if (e.link) {
          if (::symlink(e.linkText.c_str(), path.c_str()) != 0) ADD_FAILURE() << "no symbolic link " << path;
          continue;
        }
        if (auto first = written.find(e.key); first != written.end()) {
          if (::link(first->second.c_str(), path.c_str()) == 0) continue;
        }
        auto bytes = content_.find(e.key);
        harness::writeFile(path, bytes == content_.end() ? std::string() : bytes->second);
        written.emplace(e.key, path);
      }
    }
  }

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Entry {
    bool link = false;
    std::string linkText;
    Key key{};
  };
  struct Folder {
    std::string path;
    std::map<std::string, Entry> entries;
  };

  static Key key(const struct stat& st) { return {st.st_dev, st.st_ino}; }

  std::map<std::string, Entry> listing(const std::string& folder, bool withBytes) {
    std::map<std::string, Entry> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* de = ::readdir(d)) {
      const std::string name = de->d_name, path = folder + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      Entry e;
      if (S_ISLNK(st.st_mode)) {
        char text[4096];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        e.link = true;
        e.linkText.assign(text, std::size_t(n > 0 ? n : 0));
      } else if (S_ISREG(st.st_mode)) {
        e.key = key(st);
        if (withBytes) content_[e.key] = harness::readFile(path);
      } else {
        continue;
      }
      out[name] = e;
    }
    ::closedir(d);
    return out;
  }

  std::string root_;
  std::map<Key, Folder> folders_;
  std::map<Key, std::string> content_;
};

}  // namespace diskmodel
