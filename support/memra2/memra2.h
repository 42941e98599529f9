// Memra2: memory files, growable blocks of bytes with a position, read and written like Fylo2's
// buffered files and copied from and to disk files. Every failure is a fatal message.
#pragma once

#include <cstdint>

#include "fundo2.h"
#include "iotable.h"

namespace memra2 {

// A memory file. The block always holds `size` bytes (at least one byte is allocated).
struct MemFile {
  int32_t position;  // offset of the next read or write
  int32_t size;      // length of the memory file and of its block
  char name[16];     // copied from the open call, not necessarily terminated
  char* data;
  int32_t capacity;  // bytes allocated: appends grow the block in steps, not a byte at a time
};

extern const fundo2::StringTable strings;

MemFile* wmopenb(const char* name, const char* mode, int32_t initialSize);
MemFile* wmopen(const char* name, const char* mode);
MemFile* wmopenbh(const char* name, int32_t initialSize);
void wmclose(MemFile* file);
int32_t wmreads(MemFile* file, void* destination, int32_t length, int32_t position);
int32_t wmwrites(MemFile* file, const void* source, int32_t length, int32_t position);
int32_t wmread(void* destination, int32_t size, int32_t count, MemFile* file);
int32_t wmwrite(const void* source, int32_t size, int32_t count, MemFile* file);
int wmgetc(MemFile* file);
int wmputc(int character, MemFile* file);
int16_t wmputs(const char* text, MemFile* file);
int32_t wmgets(char* buffer, int32_t size, MemFile* file);
int wmgetbstr(MemFile* file, char* buffer, uint16_t n, int32_t position);
int32_t wmgetlong(MemFile* file, int32_t position);
int32_t wmgetint(MemFile* file, int32_t position);
int wmseek(MemFile* file, int32_t offset, int16_t origin);
int32_t wmtell(MemFile* file);
char* wmtellptr(MemFile* file);
int32_t wmlength(MemFile* file);
int wmresize(MemFile* file, int32_t size);
int wmfinput(const char* name, const char* mode, MemFile* file);
int wmfinputnfrom(const char* name, const char* mode, MemFile* file, int32_t n, int32_t offset);
MemFile* wmfmcopy(const char* name, int32_t n, int32_t offset);
int wmfoutput(const char* name, const char* mode, MemFile* file);
int32_t wmfmsave(MemFile* file, const char* name, int32_t offset);
IoTable* wmiodef(IoTable* table);

}  // namespace memra2
