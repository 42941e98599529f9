// Fylo2: buffered files with mode letters of their own, paths, temporary names, existence and
// attribute tests, disk space, and the I/O function table for disk files.
#pragma once

#include <cstdint>

#include "fundo2.h"
#include "iotable.h"

namespace fylo2 {

constexpr int kPathMax = 260;

// A buffered file. Positions and lengths are 32-bit.
struct File {
  char path[kPathMax];       // first field: wfname returns it
  uint32_t access;           // kRead, kRead | kWrite
  uint32_t attributes;       // kTemporary marks the file for deletion by wfclose
  int32_t bufferSize;        // 0: no read-ahead buffer
  int32_t bufferPosition;    // next unread byte in the buffer
  int32_t bufferFill;        // valid bytes in the buffer
  int32_t position;          // with a buffer: just past the bytes read into it
  int fd;                    // system handle, -1 for none
  unsigned char* buffer;     // bufferSize bytes, allocated with the handle
  int32_t length;            // without write access: the file's length at the open
};

constexpr uint32_t kRead = 1;
constexpr uint32_t kWrite = 2;
constexpr uint32_t kTemporary = 0x100;

struct SplitPath {
  char drive[3];        // always empty on this system
  char dir[256];        // with its trailing separator
  char fname[256];
  char ext[256];        // with its leading dot
};

extern const fundo2::StringTable strings;

File* wfopenb(const char* name, const char* mode, int32_t bufferSize);
File* wfopen(const char* name, const char* mode);
void wfclose(File* file);
int32_t wfreads(File* file, void* destination, int32_t length, int32_t position);
int32_t wfwrites(File* file, const void* source, int32_t length, int32_t position);
int32_t wfread(void* destination, int32_t size, int32_t count, File* file);
int32_t wfwrite(const void* source, int32_t size, int32_t count, File* file);
int wfgetc(File* file);
char wfgetch(File* file);
int wfputc(int character, File* file);
int16_t wfputs(const char* text, File* file);
int32_t wfgets(char* buffer, int32_t size, File* file);
int wfseek(File* file, int32_t offset, int origin);
int32_t wftell(File* file);
int32_t wfilelength(File* file);
char* wfname(File* file);
int wfremove(const char* name);
int wfrename(const char* oldName, const char* newName);
int wfexists(const char* name);
SplitPath* wfsplitpath(const char* path);
char* wfmakepath(const SplitPath* parts);
char* wfnormalize(const char* path);
void NormalizePath(const char* path, char* destination);
char* wftempname(const char* directory);
char* wffulltempname(const char* prefix, int unique);
uint64_t wffiletime(const char* name);
int32_t FileLength(const char* name);
char* FullPath(const char* name);
int FullPathTo(const char* name, char* destination);
int32_t hFileLength(int systemHandle);
int GetReadOnly(const char* name);
int wfcheckwriteable(const char* name);
int SetReadOnly(const char* name, int flag);
char wffirstfixed();
double wffreespaced(const char* path);
double wftotalspaced(const char* path);
int FileHasCRLF(const char* name, int32_t n);
int FileIsAscii(const char* name, int32_t n);
IoTable* wfiodef(IoTable* table);

// The case-insensitive fallback for existing files: the exact name when it exists, else each path
// component that does not exist as written matched ignoring case in its parent directory (the first
// in byte order). Returns false when nothing matches; `resolved` then holds the name unchanged.
bool resolveExisting(const char* name, char* resolved, int size);

// Whether a location lies on removable or optical media (a set's CD-ROM prompt loops). Replaceable,
// so tests can drive those loops; nullptr restores the mount-table check.
using MediaCheck = bool (*)(const char* path);
MediaCheck setMediaCheck(MediaCheck check);
bool isRemovableMedia(const char* path);

}  // namespace fylo2
