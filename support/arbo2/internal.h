// Shared by Arbo2's sources: node slot access, entry lengths, and the pieces of the tree that the
// save, load and report code reuse.
#pragma once

#include <cstdint>
#include <cstring>

#include "arbo2.h"

namespace arbo2::detail {

inline int32_t get32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

inline void put32(unsigned char* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Node slot fields.
constexpr int kOwn = 0;
constexpr int kUse = 4;
constexpr int kLeft = 8;
constexpr int kNextFree = 12;

inline unsigned char* slot(const Tree* t, int32_t k) {
  return t->base + static_cast<std::size_t>(k) * static_cast<std::size_t>(t->slotSize);
}
inline unsigned char* entries(unsigned char* node) { return node + kNodeHeader; }
inline int32_t use(const unsigned char* node) { return get32(node + kUse); }
inline int32_t left(const unsigned char* node) { return get32(node + kLeft); }

inline int32_t length(const Tree* t, const unsigned char* e) {
  if (t->azindex < 0) return t->fixedLength;
  return t->fixedLength + static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(e) + t->fixedLength)) + 1;
}

inline int32_t link(const Tree* t, const unsigned char* e) { return get32(e + t->right); }
inline void setLink(const Tree* t, unsigned char* e, int32_t value) {
  put32(e + t->right, value);
  if (t->rightWidth == 8) put32(e + t->right + 4, value < 0 ? -1 : 0);
}

// Checks a format and works out its layout into the tree (offsets, fixed length, text field, link
// field). Returns 0 when the format is acceptable, else the message id that refuses it (or -1 for
// a letter without a width).
int layOut(Tree* t, const char* format);
// Checks an order string; 0 when acceptable, else the message id.
int checkOrder(const char* order);
// Compiles the order and override into the tree's key list.
void compileOrder(Tree* t);
// Allocates the run-time buffers of a tree whose sizes are set; false when memory is short.
bool allocateBuffers(Tree* t);
void freeTree(Tree* t);
// Re-reads the memory file's address after it may have moved.
void refreshBase(Tree* t);
int compare(const Tree* t, const unsigned char* a, const unsigned char* b);

}  // namespace arbo2::detail
