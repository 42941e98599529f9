// Opening and closing sets: the set file, the mode string, component locations and the search for
// a component, with the question to insert the set's disc when the import location is on
// removable or optical media.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "docs/docs.h"
#include "engine.h"
#include "maps/maps.h"
#include "index/index.h"
#include "set/readfail.h"
#include "prompt.h"

namespace nolk {

// A handle opened without write access answers its length from the open, with no system call;
// a file cut since then fails the read itself, which gives fewer bytes than asked. The length (at
// most INT32_MAX) also keeps the position and count inside what wfreads takes.
namespace {
// Read by the threads of one count and by builds running side by side: under its lock.
std::mutex& readFailureLock() {
  static std::mutex one;
  return one;
}
std::string& readFailure() {
  static std::string path;
  return path;
}

}  // namespace

bool failedRead(const fylo2::File* file) {
  // The threads of a cross count read the weights side by side: the first failure is kept.
  std::lock_guard<std::mutex> lock(readFailureLock());
  if (readFailure().empty() && file) readFailure() = file->path;
  return false;
}

bool readAt(fylo2::File* file, int64_t position, void* destination, int64_t length) {
  if (!file || position < 0 || length < 0) return false;
  int64_t size = fylo2::wfilelength(file);
  if (position > size || length > size - position) return false;
  if (length == 0) return true;
  return fylo2::wfreads(file, destination, int32_t(length), int32_t(position)) == length || failedRead(file);
}

bool readLong(fylo2::File* file, int64_t position, void* destination, int64_t length) {
  if (!file || file->fd < 0) return readAt(file, position, destination, length);
  if (position < 0 || length < 0) return false;
  const int64_t size = fylo2::wfilelength(file);
  if (position > size || length > size - position) return false;
  // An error, or the file is shorter than it was at the open.
  return preadWhole(file->fd, position, destination, length) || failedRead(file);
}

bool preadWhole(int fd, int64_t position, void* destination, int64_t length) {
  auto* to = static_cast<char*>(destination);
  while (length > 0) {
    const ssize_t n = ::pread(fd, to, size_t(std::min<int64_t>(length, int64_t(1) << 30)), off_t(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    position += n;
    length -= n;
  }
  return true;
}

bool isRegularFile(const std::string& path) {
  if (path.empty() || path.size() >= size_t(fylo2::kPathMax)) return false;
  const std::string name = fylo2::fileName(path);
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\*?") != std::string::npos)
    return false;
  // Fylo2's existence test without its find-first (the name holds no pattern here): a name whose
  // extension is longer than three characters does not exist.
  const char* normalized = fylo2::wfnormalize(path.c_str());
  if (!normalized || path != normalized) return false;
  // The name as written first: one system call where it is there; the case-insensitive match
  // only when it is not.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  char resolved[fylo2::kPathMax];
  return fylo2::resolveExisting(path.c_str(), resolved, sizeof resolved) &&
         ::stat(resolved, &st) == 0 && S_ISREG(st.st_mode);
}

std::string componentMode(const NolkSet* set, char letter) {
  const char* mode = set->ext->mode;
  const char* at = std::strchr(mode, letter);
  if (!at || !at[1]) return {};
  std::string m(1, at[1]);
  if (at[2] == '+') m += '+';
  return m;
}

bool hasMode(const NolkSet* set, char letter) {
  return std::strchr(set->ext->mode, letter) != nullptr;
}

char* componentPath(const NolkSet* set, int location, int part, char* buffer) {
  if (location >= 0 && location <= 2) {
    const Location& l = location == 0 ? set->ext->import : set->ext->exportLocation;
    buffer[0] = 0;
    // There are no drive letters: the drive part is empty.
    if (part == 2 && l.dir[0] && l.dir[0] != ' ') {
      size_t n = std::strlen(l.dir);
      std::snprintf(buffer, 260, "%s%s", l.dir, l.dir[n - 1] == '/' ? "" : "/");
    }
  } else if (location == 3) {
    const std::string folder = fylo2::folderPrefix(set->ext->setPath);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  }
  return buffer;
}

namespace {

// The set path's directory: absolute when the path is, relative when it is not, empty when the
// path has no "/".
void locationFromPath(const char* path, Location& l) {
  l = Location{};
  if (!std::strchr(path, '/')) return;
  const std::string folder = fylo2::parentFolder(path);
  std::memcpy(l.dir, folder.c_str(), folder.size() + 1);
}

void warnId(int id) { fundo2::w(0, fundo2::loadstat(module(), id)); }

void warnIdWith(int id, const char* argument) {
  fundo2::wf(0, fundo2::loadstat(module(), id), argument);
}


// Finds a component file: the set's directory, then the import location, then, while the import
// location is on removable media and the user agrees, the import location again after the disc
// has been inserted.
bool findComponent(const NolkSet* set, const std::string& file, int askId, int infoId,
                   std::string& found) {
  char dir[260];
  found = std::string(componentPath(set, 3, 2, dir)) + file;
  if (found.size() < 260 && isRegularFile(found)) return true;
  found = std::string(componentPath(set, 0, 2, dir)) + file;
  if (found.size() >= 260) return false;
  if (isRegularFile(found)) return true;
  const char* where = set->ext->import.dir[0] ? set->ext->import.dir : ".";
  for (;;) {
    if (!fylo2::isRemovableMedia(where)) return false;
    if (!askInsert(set, askId, where)) return false;
    fundo2::m(fundo2::loadstat(module(), infoId));
    if (isRegularFile(found)) return true;
  }
}

void convertHeader(const uint8_t* stored, bool v1, uint8_t* out) {
  std::memset(out, 0, kHeaderSize);
  if (!v1) {
    std::memcpy(out, stored, kHeaderSize);
  } else {
    std::memcpy(out, stored, 9);
    if (stored[9] == '.') {
      out[9] = 1;
      out[10] = 1;
    } else {
      out[9] = stored[9];
      out[10] = stored[10];
    }
    std::memcpy(out + 12, stored + 11, 2);
    std::memcpy(out + 14, stored + 13, 64);
    out[78] = stored[77];
    std::memcpy(out + 272, stored + 78, 2);
    std::memcpy(out + 274, stored + 80, 2);
    std::memcpy(out + 276, stored + 82, 2);
    out[308] = stored[112];
  }
  out[8] = 0;                        // the name has at most 8 characters
  std::memset(out + 278, 0, 30);     // run-time area: nothing read from the file is kept
  out[308] &= uint8_t(~1);           // the open flag is the open's own
}

void freeSeries(RecordSeries*& series) {
  if (!series) return;
  if (series->ownsFile) fylo2::wfclose(series->file);
  delete series;
  series = nullptr;
}

// Checks what later reads rely on: every dat's field records lie inside the .FDC, and every
// Weighted field's weights and their sum inside the .AUX.
bool componentsFit(NolkSet* set) {
  if (!set->dats || !set->ext->fdc) return true;
  int64_t fdcLength = fylo2::wfilelength(set->ext->fdc);
  int64_t auxLength = set->ext->aux ? fylo2::wfilelength(set->ext->aux) : 0;
  const int size = fieldSize(set);
  for (int i = 0; i < set->dats->count; ++i) {
    const uint8_t* d = datRecord(set, i);
    if (!d) return false;
    int64_t count = get16(d + 64), offset = get32(d + 84), records = get32(d + 68);
    if (count < 0 || offset < 0 || offset + count * size > fdcLength) return false;
    if (!set->ext->aux) continue;
    uint8_t stored[kFieldSize], field[kFieldSize];
    for (int64_t f = 0; f < count; ++f) {
      if (!readAt(set->ext->fdc, offset + f * size, stored, size)) return false;
      convertFieldRecord(stored, isV1(set), field);
      if (!(field[44] & 0x80)) continue;
      int64_t location = get32(field + 28);
      if (location < 0 || records < 0 || location + 8 * (records + 1) > auxLength) return false;
    }
  }
  return true;
}

// Steps shared by NOLKOpen and NOLKReference: the set file, the set record and its extension.
NolkSet* readSetFile(const char* path, const char* mode) {
  if (!path) return nullptr;
  if (std::strlen(path) >= size_t(kPathMax) || !isRegularFile(path)) {
    warnIdWith(64, path);
    return nullptr;
  }
  fylo2::File* file = fylo2::wfopen(path, "r");
  uint8_t stored[kHeaderSize] = {};
  uint8_t byte9 = 0;
  bool read = readAt(file, 9, &byte9, 1);
  bool v1 = byte9 == '.' || byte9 < 2;
  read = read && readAt(file, 0, stored, v1 ? kV1HeaderSize : kHeaderSize);
  fylo2::wfclose(file);
  if (!read) {
    warnId(112);
    return nullptr;
  }
  auto* set = new NolkSet{};
  convertHeader(stored, v1, set->header);
  if (std::strchr(reinterpret_cast<char*>(set->header), '/')) {
    // The name becomes part of component file names: it must not lead anywhere else.
    delete set;
    warnId(112);
    return nullptr;
  }
  set->ext = new SetExtension{};
  std::snprintf(set->ext->mode, sizeof set->ext->mode, "%s", mode ? mode : "");
  std::snprintf(set->ext->setPath, sizeof set->ext->setPath, "%s", path);
  stampPath(set, path);
  return set;
}

bool openDatSeries(NolkSet* set) {
  bool writable = componentMode(set, 'S').find('w') != std::string::npos;
  fylo2::File* file = writable ? fylo2::wfopenb(set->ext->setPath, "w", 0)
                               : fylo2::wfopen(set->ext->setPath, "r");
  auto* series = new RecordSeries{};
  series->file = file;
  series->ownsFile = true;
  series->writable = writable;
  series->base = isV1(set) ? kV1HeaderSize : kHeaderSize;
  series->size = isV1(set) ? kV1DatSize : kDatSize;
  int32_t length = fylo2::wfilelength(file);
  series->count = length > series->base ? (length - series->base) / series->size : 0;
  set->dats = series;
  return true;
}

bool openFdc(NolkSet* set, const std::string& mode) {
  std::string file = std::string(reinterpret_cast<char*>(set->header)) + ".FDC";
  std::string found;
  if (!findComponent(set, file, 241, 242, found)) {
    warnIdWith(208, file.c_str());
    return false;
  }
  set->ext->fdc = fylo2::wfopen(found.c_str(), mode.c_str());
  stampFile(set, set->ext->fdc);
  fylo2::wfseek(set->ext->fdc, 0, 0);
  return true;
}

}  // namespace

// The question whether to insert the set's disc: the location's directory stands where the text
// names a drive, the set's name where it names the set.
bool askInsert(const NolkSet* set, int id, const char* directory) {
  const char* format = module()->find(id);
  std::string text;
  for (const char* c = format ? format : ""; *c; ++c) {
    if (c[0] == '%' && c[1] == 'c') {
      text += directory;
      ++c;
    } else if (c[0] == '%' && c[1] == 's') {
      text += reinterpret_cast<const char*>(set->header);
      ++c;
    } else {
      text += *c;
    }
  }
  prompt::Prompt p;
  p.icon = prompt::Icon::Question;
  p.buttons = prompt::Buttons::YesNo;
  p.defaultButton = prompt::Yes;
  if (const char* caption = fundo2::strings.find(1)) p.caption = caption;
  p.text = text;
  p.module = module();
  p.stringId = id;
  return prompt::ask(p).button == prompt::Yes;
}

std::string withExtension(const std::string& path, const char* extension) {
  return fylo2::withoutExtension(path) + extension;
}

}  // namespace nolk

using namespace nolk;

extern "C" {

const char* NOLKReadFailure(void) {
  thread_local std::string copy;  // the caller's, stable while another thread notes a failure
  std::lock_guard<std::mutex> lock(readFailureLock());
  copy = readFailure();
  return copy.c_str();
}
void NOLKClearReadFailure(void) {
  std::lock_guard<std::mutex> lock(readFailureLock());
  readFailure().clear();
}

NolkSet* NOLKOpen(const char* path, const char* mode, int16_t indexCache, int16_t mapCache) {
  NolkSet* set = readSetFile(path, mode);
  if (!set) return nullptr;
  if (hasMode(set, 'I')) {
    if (isV1(set))
      set->ext->indexCache = indexCache >= 4 ? indexCache : 4;
    else
      set->ext->indexCache = indexCache >= 32 ? indexCache : 32;
  }
  if (!(hasMode(set, 'P') && readNolkSys(set))) {
    locationFromPath(set->ext->setPath, set->ext->import);
    set->ext->exportLocation = set->ext->import;
  }
  if (hasMode(set, 'A')) {
    std::string file = std::string(reinterpret_cast<char*>(set->header)) + module()->find(240);
    std::string found;
    if (!findComponent(set, file, 177, 178, found)) {
      warnId(176);
      NOLKClose(set);
      return nullptr;
    }
    set->ext->aux = fylo2::wfopen(found.c_str(), componentMode(set, 'A').c_str());
    stampFile(set, set->ext->aux);
    fylo2::wfseek(set->ext->aux, 0, 2);
  }
  if (hasMode(set, 'F') && !openFdc(set, componentMode(set, 'F'))) {
    NOLKClose(set);
    return nullptr;
  }
  if (hasMode(set, 'S')) openDatSeries(set);
  if (!componentsFit(set)) {
    warnId(112);
    NOLKClose(set);
    return nullptr;
  }
  if (hasMode(set, 'I') && !openSetIndex(set)) {
    NOLKClose(set);
    return nullptr;
  }
  if (set->ext->index)
    for (const IndexFile& f : set->ext->index->files) stampFile(set, f.file);
  if (hasMode(set, 'M')) {
    set->ext->mapCache = mapCache;
    set->ext->maps = openSetMap(set);
    if (!set->ext->maps) {
      warnId(432);
      NOLKClose(set);
      return nullptr;
    }
    stampFile(set, set->ext->maps->file);
    stampFile(set, set->ext->maps->cpm);
  }
  if (hasMode(set, 'D') && !loadDocuments(set)) {
    NOLKClose(set);
    return nullptr;
  }
  set->header[308] |= 1;
  return set;
}

NolkSet* NOLKReference(const char* path) {
  NolkSet* set = readSetFile(path, "Fr");
  if (!set) return nullptr;
  locationFromPath(set->ext->setPath, set->ext->import);
  set->ext->exportLocation = set->ext->import;
  if (!openFdc(set, "r")) {
    NOLKClose(set);
    return nullptr;
  }
  // The dat series, read-only.
  std::snprintf(set->ext->mode, sizeof set->ext->mode, "Fr");
  openDatSeries(set);
  if (!componentsFit(set)) {
    warnId(112);
    NOLKClose(set);
    return nullptr;
  }
  return set;
}

void NOLKClose(NolkSet* set) {
  if (!set) return;
  SetExtension* ext = set->ext;
  freeDocuments(set);
  closeSetIndex(set);
  if (ext) {
    fylo2::wfclose(ext->aux);
    ext->aux = nullptr;
    fylo2::wfclose(ext->fdc);
    ext->fdc = nullptr;
    closeMap(ext->maps);
    ext->maps = nullptr;
  }
  set->header[308] &= uint8_t(~1);
  freeSeries(set->dats);
  // The header goes back only when this open changed it and may write; never a version-2 header
  // over a version-1 set file.
  if (ext && ext->headerChanged && !isV1(set) &&
      componentMode(set, 'S').find('w') != std::string::npos) {
    set->header[308] &= uint8_t(~0x40);
    uint8_t image[kHeaderSize];
    std::memcpy(image, set->header, kHeaderSize);
    std::memset(image + 278, 0, 30);
    if (!isRegularFile(ext->setPath)) {
      warnIdWith(560, ext->setPath);
    } else {
      fylo2::File* file = fylo2::wfopenb(ext->setPath, "w", 0);
      if (fylo2::wfwrites(file, image, kHeaderSize, 0) != kHeaderSize) warnIdWith(576, ext->setPath);
      fylo2::wfclose(file);
    }
  }
  delete ext;
  delete set;
}

}  // extern "C"
