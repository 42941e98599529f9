// The outline of a set as a text file of one node a line ("level text", a level with a leading
// zero for a node with children): the set, its documents as the publisher's .ACF document outline
// files group them, and its dats with their population dats. The set window reads the file and
// deletes it.
#include <cstdio>
#include <fstream>
#include <set>

#include "engine.h"

namespace nolk {

namespace {

struct Writer {
  std::string out;
  std::set<std::string> open;  // the outline files being written (as found on disk), to cut a cycle
  bool failed = false;

  // A line by a message's format, its "\n" written as CR LF.
  template <typename... A>
  void line(int id, A... args) {
    char text[1024];
    std::snprintf(text, sizeof text, module()->find(id), args...);
    std::string t = text;
    if (!t.empty() && t.back() == '\n') {
      t.pop_back();
      t += "\r\n";
    }
    out += t;
  }

  // The lines of an .ACF file: a leading double quote dropped, each line ending before its first
  // remaining one, CR LF read as a line end, at most 259 characters.
  static bool readLines(const std::string& path, std::vector<std::string>& lines) {
    char resolved[fylo2::kPathMax];
    fylo2::resolveExisting(path.c_str(), resolved, sizeof resolved);
    std::ifstream in(resolved, std::ios::binary);
    if (!in) return false;
    std::string l;
    while (std::getline(in, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.size() > 259) l.resize(259);
      if (!l.empty() && l[0] == '"') l.erase(0, 1);
      size_t quote = l.find('"');
      if (quote != std::string::npos) l.resize(quote);
      lines.push_back(l);
    }
    return true;
  }

  // The path a file is found at, so that names differing in letter case are one file.
  static std::string found(const std::string& path) {
    char resolved[fylo2::kPathMax];
    fylo2::resolveExisting(path.c_str(), resolved, sizeof resolved);
    return resolved;
  }

  void documents(const std::string& path, int level) {
    if (failed || !fylo2::wfexists(path.c_str())) return;
    std::vector<std::string> lines;
    if (!readLines(path, lines)) {
      fundo2::wf(0, fundo2::loadstat(module(), 8256), path.c_str());
      failed = true;
      return;
    }
    if (lines.size() < 3) return;
    const long announced = std::strtol(lines[2].c_str(), nullptr, 10);
    if (announced < 0 || size_t(announced) > (lines.size() - 3) / 2) return;  // fewer lines than it announces
    const int32_t n = int32_t(announced);
    const std::string self = found(path);
    open.insert(self);
    const std::string directory = fylo2::folderPrefix(path);
    for (int32_t k = 0; k < n && !failed; ++k) {
      const std::string label = fundo2::trimRight(lines[size_t(3 + k)]);
      std::string name = lines[size_t(3 + n + k)];
      size_t comma = name.find(',');
      if (comma != std::string::npos) name.resize(comma);
      if (!name.empty() && name[0] == ':') {
        const std::string child = directory + name.substr(1);
        if (fylo2::wfexists(child.c_str()) && open.count(found(child))) {
          // A file that names itself, directly or through others, would never end: the entry that
          // closes the cycle is left out, and the rest of the outline stays.
          fundo2::wf(0, fundo2::loadstat(module(), 8257), path.c_str(), child.c_str());
          continue;
        }
        line(8337, level + 1, label.c_str());
        documents(child, level + 1);
      } else {
        line(8336, level + 1, label.c_str(), name.c_str());
      }
    }
    open.erase(self);
  }
};

std::string prefixOf(const char* name) { return std::string(name).substr(0, 4); }

// Writes `text` to a new file at `path` (created, never an existing one replaced).
bool writeAll(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

std::string writeOutline(NolkSet* set) {
  char dir[260];
  componentPath(set, 2, 2, dir);
  char top[300];
  std::snprintf(top, sizeof top, module()->find(8304),
                prefixOf(reinterpret_cast<const char*>(set->header)).c_str(), 1);
  Writer w;
  char label[65] = {};
  std::memcpy(label, set->header + 14, 64);
  w.line(8337, 1, label);
  w.line(8337, 2, "Documents");
  w.documents(std::string(dir) + top, 2);
  if (w.failed) return {};
  w.line(8337, 2, "Data");
  const int n = set->dats ? set->dats->count : 0;
  std::vector<bool> written(size_t(n), false);
  for (int16_t i = 0; i < n; ++i) {
    if (written[size_t(i)] || NOLKIthDatIsPopFileB(set, i)) continue;
    const char* l = NOLKIthDatLabel(set, i);
    std::string datLabel = l ? l : "";
    w.line(8336, 3, datLabel.c_str(), NOLKIthDatName(set, i));
    written[size_t(i)] = true;
    int16_t p = NOLKIthDatPopNum(set, i);
    if (p >= 1 && p <= n) {
      l = NOLKIthDatLabel(set, int16_t(p - 1));
      datLabel = l ? l : "";
      w.line(8336, 4, datLabel.c_str(), NOLKIthDatName(set, int16_t(p - 1)));
      written[size_t(p - 1)] = true;
    }
  }
  const char* temporary = fylo2::wffulltempname("NOLK", 1);
  if (!temporary || !writeAll(temporary, w.out)) {
    fundo2::w(0, fundo2::loadstat(module(), 8208));
    if (temporary) std::remove(temporary);
    return {};
  }
  return temporary;
}

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

int16_t NOLKOutlineVB(NolkSet* set, char* buffer) {
  if (!set || !set->ext || !buffer) return 0;
  std::string path = writeOutline(set);
  if (path.empty()) return 0;
  if (path.size() > 255) {  // the caller's buffer holds 256 characters with the terminator
    std::remove(path.c_str());
    return 0;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return int16_t(path.size());
}

int16_t NOLKOutline(NolkSet* set, char* buffer) { return NOLKOutlineVB(set, buffer) > 0 ? 1 : 0; }

int16_t NOLKDocOutline(NolkSet* set) {
  if (!set || !set->ext) return 0;
  // The set file's own directory and the first four characters of its file name.
  std::string path = set->ext->setPath;
  const std::string directory = fylo2::folderPrefix(path);
  std::string prefix = prefixOf(path.c_str() + directory.size());
  std::string ocf = directory + prefix + module()->find(8288);
  if (fylo2::wfexists(ocf.c_str()) && fylo2::wffiletime(ocf.c_str()) > fylo2::wffiletime(path.c_str()))
    return 1;
  Writer w;
  w.line(8336, 1, "Documents", path.c_str());
  char top[300];
  std::snprintf(top, sizeof top, module()->find(8304), prefix.c_str(), 1);
  w.documents(directory + top, 1);
  if (w.failed) return 0;
  if (!fylo2::replaceFile(ocf, w.out.data(), w.out.size())) {
    fundo2::w(0, fundo2::loadstat(module(), 8208));
    return 0;
  }
  return 1;
}

}  // extern "C"
