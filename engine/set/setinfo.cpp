// Read-only exports that describe an open set.
#include <cstdio>

#include "engine.h"

namespace nolk {

// Copies the text without its terminator and returns the byte count: "abc" writes 3 bytes and
// returns 3. The buffer must hold strlen(text) bytes.
int16_t copyVB(const char* text, char* buffer) {
  if (!text || !buffer) return 0;
  size_t n = std::strlen(text);
  std::memcpy(buffer, text, n);
  return int16_t(n);
}

namespace {

// Reads at most max bytes, drops the trailing blanks, and copies the rest unterminated. For "Maps
// " it writes "Maps" and returns 4.
int16_t trimmedCopy(const char* text, size_t max, char* buffer) {
  // An all-blank text trims to an empty view without storage: copy() takes that, memcpy may not.
  const std::string_view kept = fundo2::trimmedRight(std::string_view(text, strnlen(text, max)));
  return int16_t(kept.copy(buffer, kept.size()));
}

// The topic file: nolk.top in the set's directory.
bool topicPath(NolkSet* set, char* out) {
  char dir[260];
  componentPath(set, 3, 2, dir);
  std::string path = std::string(dir) + "nolk.top";
  // out receives the path only when it is shorter than 260 and names a regular file, so out needs
  // room for 260 bytes.
  if (path.size() >= 260 || !isRegularFile(path)) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

}  // namespace nolk

using namespace nolk;

extern "C" {

char* NOLKName(const void* handle) {
  // The handle is handed back as text unchanged; nothing is read or checked.
  return const_cast<char*>(static_cast<const char*>(handle));
}

int16_t NOLKNameVB(const void* string, char* buffer) {
  if (!string || !buffer) return 0;
  const char* text = static_cast<const char*>(string);
  return trimmedCopy(text, std::strlen(text), buffer);
}

char* NOLKLabel(NolkSet* set) { return set ? reinterpret_cast<char*>(set->header + 14) : nullptr; }

int16_t NOLKLabelVB(NolkSet* set, char* buffer) {
  if (!set || !buffer) return 0;
  // The label takes 64 header bytes and may have no terminator, so strnlen stops at 64.
  return trimmedCopy(reinterpret_cast<char*>(set->header + 14), 64, buffer);
}

int16_t NOLKVersionMajor(NolkSet* set) { return set ? int16_t(set->header[9]) : 0; }
int16_t NOLKVersionMinor(NolkSet* set) { return set ? int16_t(set->header[10]) : 0; }
int16_t NOLKDatCount(NolkSet* set) { return set ? get16(set->header + 274) : 0; }
int16_t NOLKDocCount(NolkSet* set) { return set ? get16(set->header + 12) : 0; }
int16_t NOLKHierMax(NolkSet* set) { return set ? get16(set->header + 272) : 0; }
// This is bit 5 of header byte 308; bit 0 of the same byte marks the set as open.
int16_t NOLKMapCompressedB(NolkSet* set) { return set ? (set->header[308] >> 5) & 1 : 0; }
void* NOLKFdcHandle(NolkSet* set) { return set ? set->ext->fdc : nullptr; }

int16_t NOLKTopic(NolkSet* set, char* buffer) {
  if (!set || !buffer) return 0;
  char path[260];
  if (!topicPath(set, path)) return 0;
  // Unlike NOLKTopicVB, the terminator is copied too, and the result is 1 rather than a length.
  std::memcpy(buffer, path, std::strlen(path) + 1);
  return 1;
}

int16_t NOLKTopicVB(NolkSet* set, char* buffer) {
  if (!set || !buffer) return 0;
  char path[260];
  if (!topicPath(set, path)) return 0;
  return copyVB(path, buffer);
}

// Returns the index of the first dat that has a field with bit 0x10 of byte 44 set and bit 0x04 of
// byte 20 clear, and stores that field's number. It returns -1 when there is no dat series or no
// such field. A dat that fails to open is skipped, and each opened dat is closed before the next
// one or the return.
int16_t NOLKFirstNonIndexedField(NolkSet* set, int16_t* field) {
  if (!set || !set->dats) return -1;
  for (int i = 0; i < set->dats->count; ++i) {
    NolkDat* dat = NOLKIthDatReference(set, int16_t(i));
    if (!dat) continue;
    int16_t count = NOLKDatFieldCount(dat);
    for (int16_t f = 0; f < count; ++f) {
      const uint8_t* r = fieldRecord(dat, f);
      if (r && (r[44] & 0x10) && !(r[20] & 0x04)) {
        if (field) *field = f;
        NOLKDatClose(dat);
        return int16_t(i);
      }
    }
    NOLKDatClose(dat);
  }
  return -1;
}

}  // extern "C"
