// Kompak2: a variable-width (9 to 14 bits) LZW coder over an I/O function table, so the same coder
// reads and writes disk files, memory files or anything else whose functions fill the table.
#pragma once

#include <cstdint>

#include "iotable.h"

namespace kompak2 {

struct Coder;

using Getc = decltype(IoTable::getc);
using Putc = decltype(IoTable::putc);
using Seek = decltype(IoTable::seek);
using Tell = decltype(IoTable::tell);

// Modes of LZWOpen.
constexpr int16_t kCompress = 0;
constexpr int16_t kExpand = 1;
constexpr int16_t kBoth = 2;

// Block kinds of LZWCompressMemToFile.
constexpr int kWhole = 0;
constexpr int kFirst = 1;
constexpr int kMiddle = 2;
constexpr int kLast = 3;

// A coder copies the table; nullptr when memory is short (or for an unknown mode).
Coder* LZWOpen(const IoTable* table, int16_t mode);
Coder* LZWClose(Coder* coder);  // returns nullptr

// Replace the coder's own getc, putc, seek and tell entries; each returns the function given.
Getc LZWSetFgetc(Coder* coder, Getc function);
Putc LZWSetFputc(Coder* coder, Putc function);
Seek LZWSetFseek(Coder* coder, Seek function);
Tell LZWSetFtell(Coder* coder, Tell function);

// Compresses one block. Kinds kFirst and kMiddle return 0 and carry the stream over to the next
// block; kWhole and kLast end the stream and return the tell entry's answer for the file. -1 for
// a coder opened without compressing tables.
int32_t LZWCompressMemToFile(Coder* coder, const void* data, int32_t length, void* file, int kind);

// Compresses a whole disk file into a new file; every failure is fatal. Returns 1.
int LZWCompressFileToFile(const char* source, const char* destination);

// Expand one stream into memory holding `capacity` bytes: from `position` of the file (moved there
// through the seek entry), or from the current place of `source`. Return the bytes produced, or -1
// when the stream would exceed the capacity, needs a string longer than the 4000-byte decode
// stack, holds a code above the next free code, or runs past the end of the file.
int32_t LZWExpandFileToMem(Coder* coder, void* file, int32_t position, void* destination,
                           int32_t capacity);
int32_t LZWExpandMemToMem(Coder* coder, void* source, void* destination, int32_t capacity);

// Expand one stream held in `length` bytes of memory, as LZWExpandFileToMem would from a file
// holding those bytes from the stream's start to its end: reading past them fails the stream.
// The same result as the file expander, without a call through the table per byte.
int32_t LZWExpandBytesToMem(Coder* coder, const void* source, int32_t length, void* destination,
                            int32_t capacity);

// Expands a whole compressed disk file into a new file. Buffer sizes of 0 mean 4000. Returns 1, or
// 0 after a warning when the source is missing or damaged or the output cannot be written.
int LZWExpandFileToFile(const char* source, const char* destination, int inputBuffer,
                        int outputBuffer);

}  // namespace kompak2
