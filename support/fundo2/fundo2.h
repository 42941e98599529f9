// Fundo2: messages by string id, option scanning, string matching and small text routines. The
// bottom library of every component built on the support libraries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fundo2 {

// ---------------------------------------------------------------------------------------------
// String tables. Each component keeps its messages as a compiled table id -> text; a module
// instance is the address of that table.

struct StringEntry {
  int id;
  const char* text;
};

struct StringTable {
  const char* name;
  const StringEntry* entries;
  std::size_t count;
  const char* find(int id) const;  // nullptr when the table has no such id
};

using Instance = const StringTable*;

// Fundo2's own table: 0 "Message", 1 "OK?", 16-20 the regular-expression errors, 160 "%s".
extern const StringTable strings;

// Defines a component's table: NOLK_STRING_TABLE(kFylo2Strings, "fylo2", {16, "..."}, ...).
#define NOLK_STRING_TABLE(var, name, ...)                                              \
  static const ::fundo2::StringEntry var##_entries[] = {__VA_ARGS__};                  \
  const ::fundo2::StringTable var = {name, var##_entries,                              \
                                     sizeof(var##_entries) / sizeof(var##_entries[0])}

// ---------------------------------------------------------------------------------------------
// Messages. A non-zero fatal flag ends the process after the box (through prompt::fatal).

int w(int fatal, const char* text);
int wf(int fatal, const char* format, ...) __attribute__((format(printf, 2, 3)));
void m(const char* text);
int ok(const char* text);  // 6 Yes, 7 No

// Three process-wide 256-character slots. loadstat writes into the first free slot without taking
// it; loadstat_with_lock takes it until unlockstat. An id the table lacks loads "".
char* loadstat(Instance instance, int id);
char* loadstat_with_lock(Instance instance, int id);
int unlockstat(Instance instance, int id);

// Reference-counted tables of consecutive strings: a text buffer (count < 2) or a row array.
void* loaddyn(Instance instance, int id, uint16_t count, uint16_t width);
void freedyn(Instance instance, int id);
int is_loaded(Instance instance, int id);
int16_t get_height(Instance instance, int id);
int16_t get_width(Instance instance, int id);

// Row arrays: one pointer per row into one zeroed block of rows x (width x size) bytes.
char** alloc2(unsigned rows, unsigned width, unsigned size);
char** alloc2r(unsigned rows);
void vfree2(char** rows, unsigned count);

// Numbers to text and back in the C locale, whatever locale the process runs in.
// formatReal formats like printf with one conversion (%g, %e, %f with flags, width, precision) and
// writes exponents with at least three digits (1e+020).
int formatReal(char* buffer, std::size_t size, const char* format, double value);
double parseReal(const char* text, char** end = nullptr);

}  // namespace fundo2
