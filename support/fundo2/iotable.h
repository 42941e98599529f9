// The I/O function table: 23 file operations through which the LZW coder and the engine reach a
// file without knowing whether Fylo2 (disk) or Memra2 (memory) serves it. Entries that neither
// library fills stay null.
#pragma once

#include <cstdint>

// Each entry's place is fixed by its position, the number after it; the Unused slots hold the
// places of entries neither library fills, so a later entry keeps its index.
struct IoTable {
  using Unused = void (*)();
  Unused unused0, unused1, unused2, unused3;                              // 0-3
  int (*exists)(const char* name);                                        // 4
  void (*close)(void* handle);                                            // 5
  int (*getc)(void* handle);                                              // 6
  int32_t (*filelength)(void* handle);                                    // 7
  void* (*open)(const char* name, const char* mode);                      // 8
  void* (*openb)(const char* name, const char* mode, int32_t bufferSize); // 9
  int (*putc)(int character, void* handle);                               // 10
  // read and write take fread's argument order, ending with the handle; reads and writes below put
  // the handle first and take an explicit position as well.
  int32_t (*read)(void* buffer, int32_t size, int32_t count, void* handle);        // 11
  int (*remove)(const char* name);                                        // 12
  int (*seek)(void* handle, int32_t offset, int origin);                  // 13
  int32_t (*tell)(void* handle);                                          // 14
  int32_t (*write)(const void* buffer, int32_t size, int32_t count, void* handle); // 15
  Unused unused16, unused17;                                              // 16-17
  int32_t (*reads)(void* handle, void* buffer, int32_t length, int32_t position);  // 18
  Unused unused19;                                                        // 19
  char* (*tempname)(const char* directory);                               // 20
  Unused unused21;                                                        // 21
  int32_t (*writes)(void* handle, const void* buffer, int32_t length, int32_t position); // 22
};

// This holds only while every member is a pointer-sized function pointer with no padding between
// them; adding, removing or widening an entry breaks the build here.
static_assert(sizeof(IoTable) == 23 * sizeof(void*), "the I/O table has 23 entries");
