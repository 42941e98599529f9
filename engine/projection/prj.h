// Inside the projection language: the compiled program a dat carries (code words, 48-byte symbol
// records, the memory area of constants and variable records), its run state, and the entry points
// the projection exports call. The stored forms (code words, symbol records, memory area) are the
// ones a projection file holds; on this 64-bit build every pointer the stored forms would have held
// is an index into a table of the run state instead, so nothing saved ever holds an address.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"

namespace nolk {

// Tokens of the lexer; a symbol's kind is the token its name gives.
enum PrjToken : int32_t {
  tArgument = 258,
  tInvalid = 260,
  tBinary = 261,
  tEnd = 274,
  tFieldName = 281,
  tRealType = 282,
  tFunction = 286,
  tIntegerType = 295,
  tNumber = 299,
  tOut = 301,
  tProcedure = 303,
  tString = 315,
  tVariable = 320,
};

// Value types of the run-time stack and of variable records.
enum PrjType : int32_t {
  vCodeLabelByNumber = 266,
  vCodeLabel = 265,
  vFieldByNumber = 279,
  vLabel = 280,
  vField = 281,
  vReal = 283,
  vInteger = 296,
  vNumberConst = 299,
  vStringConst = 315,  // also a variable's text in the memory area
  vText = 316,         // also a variable's text held for the current run
  vVariable = 320,
};

struct PrjSymbol {
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  int32_t index = 0;
  int32_t kind = 0;
  char name[16] = {};
};
constexpr int kSymbolSize = 48;
constexpr int kKeywordCount = 46;

// One value of the run-time stack. References keep their symbol or field in `i` and the words
// after it in w1..w3; texts own their characters (the slot's capacity is reused from run to run).
struct PrjValue {
  int32_t type = 0;
  int32_t i = 0;
  int32_t w1 = 0, w2 = 0, w3 = 0;
  double r = 0;
  std::string text;
};

struct PrjFrame {
  int32_t symbol;
  int32_t returnAddress;
  int32_t lastArgument;  // stack position of the call's last argument
  int16_t count;
};

// What a field chosen by number needs at run time, read once from the field records.
struct PrjFieldInfo {
  int32_t start = 0;   // start column minus 1
  int32_t length = 0;
  int32_t last = 0;    // last occurrence, from 0
  int32_t group = 0;   // repeating group number, 0 for none
  int32_t stride = 0;
};

// A statement that the interpreter runs in one step, found once in the code: a field put out as
// a text piece (40 field 31 79 58, or by its number: 56 n 31 33 31 79 58, an occurrence
// 56 n 31 56 m 31 37 31 79 58), or a constant made the delimiter (71 string 31 27 58) or the
// record end (71 string 31 61 58).
enum class PrjStep : int8_t { Field, Delimiter, RecordEnd };
struct PrjFused {
  PrjStep kind;
  int32_t next;           // the address after its four operations
  int32_t start, length;  // the field's columns, cut to the record; or the text in the memory area
  int32_t chain;          // fields put out one after the other from here, in the entries that follow
  bool wide;              // a field of at most 16 bytes with 16 bytes of the record from its start
  int32_t operations;     // how many operations the statement has
};

// A field of a filled output: `length` bytes from offset `from` of the record to offset `to` of the
// output. A masked field is moved as 16 bytes (the record has them from its start) blended by
// `mask`, which takes the field's own bytes, with the filling's 16 bytes at its place.
struct PrjPiece {
  int32_t from, to, length;
  bool masked;
  alignas(16) unsigned char mask[16];
};

// A part of a filled output made by a byte shuffle: the 16 bytes of the record from `window` put
// into the output's 16 bytes from `chunk` x 16, `control` naming for each output byte the window's
// byte it takes (0x80: none, the byte is left to the filling or another part); `last` for the
// last part of its chunk, `at` the chunk's first byte.
struct PrjPart {
  int32_t window, chunk, at;
  bool last;
  alignas(16) unsigned char control[16];
};

struct PrjProgram {
  std::vector<int32_t> code;
  std::vector<PrjSymbol> symbols;
  std::string memory;  // the memory area: "(null)" and its zero first
  int32_t compiledLength = 0;    // memory length after compilation
  int32_t afterEntryLength = 0;  // after the entry block ran, 0 before
  int32_t initialLength = 0;     // what each run cuts the memory area back to
  int32_t entryAddress = 0, exitAddress = 0;
  bool entryPending = false, exitPending = false;
  bool failed = false;  // the compilation stopped at an error: the code is incomplete

  // Run state, kept between runs.
  std::vector<PrjValue> stack;
  std::vector<PrjFrame> frames;
  std::vector<std::string> held;  // texts held by variables during one run (type 316)
  std::vector<int32_t> heldBy;    // the variables holding them
  std::string delimiter, recordEnd;
  std::vector<PrjFieldInfo> fields;
  bool fieldsRead = false;
  std::vector<int32_t> fusedAt;  // per code address: its entry in `fused`, -1 for none
  std::vector<PrjFused> fused;
  bool fusedFound = false;
  // A main program made of such statements alone, and short enough that its output always fits,
  // runs as this plan, without the stack (the export servers' texts are such programs).
  std::vector<PrjFused> plan;
  bool straight = false;
  // Where the plan's output has the same length and the same bytes between its fields for every
  // record (its fields' bytes never decide whether a delimiter is taken off the end), it is made
  // by moves alone: `filling` (the output with its fields blank, and 16 bytes to spare) and then
  // each of its fields (`pieces`) put in place. Made at the plan's first straight run and forgotten
  // whenever the interpreter runs, which may change the constants in the memory area.
  bool filled = false;
  std::vector<PrjPiece> pieces;
  std::string filling;
  int32_t filledLength = 0, filledPieces = 0;
  // Where the processor shuffles bytes and records are at least 16 bytes long, the same output is
  // made 16 bytes at a time in a register: `base` (the filling with zeros where the fields go, and
  // 16 bytes to spare) and the `parts` of each 16 bytes, in order, shuffled in (see fillShuffled);
  // every 16 bytes have a part, one that takes nothing where no field lies in them.
  bool shuffled = false;
  std::vector<PrjPart> parts;
  std::string base;
  // A shuffled plan of one chunk of at most two parts (an output of at most 16 bytes, the common
  // short projection) also keeps its chunk of `base` and its parts here, a part that takes nothing
  // standing for a missing second one, so that a run takes both without a loop and loads nothing
  // the program points to.
  bool twoParts = false;
  alignas(16) char chunk[16] = {};
  alignas(16) unsigned char controls[2][16] = {};
  int32_t windows[2] = {};
  int32_t format = -1;        // the string constant of the binary format, -1 for none
  int32_t formatPosition = 0;  // the next letter of the format, cyclic
};

// The longest output a record may have: its length is handed out as a short.
constexpr int32_t kMaxOutput = 32767;

// Copies a few bytes (a field, a delimiter) with fixed-size moves rather than a call.
inline void copyShort(char* to, const char* p, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t k = 0; k < n; ++k) to[k] = p[k];
  } else {
    std::memcpy(to, p, n);
  }
}

// The output record: room for the longest output and its terminator, made once. Every append is
// preceded by a check that it fits (`fits`).
class PrjOutput {
 public:
  // Room to spare after the longest output, so a short piece can be moved as 16 bytes.
  static constexpr size_t kSpare = 16;
  PrjOutput() : buffer_(new char[size_t(kMaxOutput) + 1 + kSpare]) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool fits(size_t more) const { return more <= size_t(kMaxOutput) - size_; }
  void clear() { size_ = 0; }
  void shorten(size_t n) { size_ = n < size_ ? n : size_; }
  void append(const char* p, size_t n) {
    copyShort(buffer_.get() + size_, p, n);
    size_ += n;
  }
  char* end() { return buffer_.get() + size_; }
  void grow(size_t n) { size_ += n; }  // after writing n bytes at end()
  // The output is the n bytes written at the start of the buffer: the output, terminated.
  const char* written(size_t n) {
    size_ = n;
    buffer_[n] = 0;
    return buffer_.get();
  }
  char* start() { return buffer_.get(); }
  void append(const std::string& s) { append(s.data(), s.size()); }
  void push_back(char c) { buffer_[size_++] = c; }
  bool endsWith(const std::string& s) const {
    if (s.size() > size_) return false;
    const char* tail = buffer_.get() + size_ - s.size();
    for (size_t k = 0; k < s.size(); ++k)
      if (tail[k] != s[k]) return false;
    return true;
  }
  const char* c_str() {
    buffer_[size_] = 0;
    return buffer_.get();
  }

 private:
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;
};

// The projection state of a dat: the program (null when there is none) and the output, which
// outlives the program so that the exit block's output survives the discard that follows it.
struct PrjState {
  std::unique_ptr<PrjProgram> program;
  PrjOutput output;
};

// The shuffled plan's output for a record's bytes (PrjProgram::shuffled), written 16 bytes at a
// time from `to` (up to 15 bytes past the output's end).
__attribute__((visibility("hidden"))) void fillShuffled(const PrjProgram& p, char* to, const char* text);

// The filled plan's output for a record's bytes: the filling, then each field put in place in
// order, a masked one with the filling's bytes after it, which the fields after it write over.
// Nothing written is read back, so no read waits on a store that covers it only in part.
inline void fillOutput(const PrjProgram& p, PrjOutput& out, const char* text) {
  out.clear();
  char* to = out.end();
  if (p.shuffled) {
    fillShuffled(p, to, text);
    out.grow(size_t(p.filledLength));
    return;
  }
  const char* filling = p.filling.data();
  for (int32_t k = 0; k < p.filledLength; k += 16) std::memcpy(to + k, filling + k, 16);
  for (const PrjPiece& piece : p.pieces) {
    char* place = to + piece.to;
    const char* from = text + piece.from;
    if (!piece.masked) {
      copyShort(place, from, size_t(piece.length));
      continue;
    }
#ifdef __SSE2__
    const __m128i had = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filling + piece.to));
    const __m128i field = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(piece.mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(place),
                     _mm_xor_si128(had, _mm_and_si128(_mm_xor_si128(had, field), mask)));
#else
    for (int half = 0; half < 16; half += 8) {
      uint64_t had, field, mask;
      std::memcpy(&had, filling + piece.to + half, 8);
      std::memcpy(&field, from + half, 8);
      std::memcpy(&mask, piece.mask + half, 8);
      had ^= (had ^ field) & mask;
      std::memcpy(place + half, &had, 8);
    }
#endif
  }
  out.grow(size_t(p.filledLength));
}

// Whether the dat's projection runs as a filled plan (RunFilled).
inline bool runsFilled(const NolkDat* dat) {
  return dat->projection && dat->projection->program && dat->projection->program->filled;
}

inline PrjState& projectionState(NolkDat* dat) {
  if (!dat->projection) dat->projection = new PrjState;
  return *dat->projection;
}
void freeProjectionState(NolkDat* dat);

// Compiles `text` into the dat's projection (replacing the one it had): 1, or 0 with the dat's
// error text, line and offset set.
int CompileProjection(NolkDat* dat, const char* text);
void DiscardProjection(NolkDat* dat);

// Each returns the output (zero-terminated, not counted in its length) or null when the record
// cannot be read.
// Called per record from inside the engine alone: not exported, so the call is direct.
__attribute__((visibility("hidden"))) const char* RunProjection(NolkDat* dat, int32_t record,
                                                                bool counting, int32_t& length,
                                                                int32_t& pieces);
const char* RunProjectionProcedure(NolkDat* dat, const char* name, const char* arguments,
                                   int32_t record, int32_t& length);
const char* RunProjectionExit(NolkDat* dat, int32_t record, int32_t& length);

int SaveProjection(NolkDat* dat, const char* path);
int LoadProjection(NolkDat* dat, const char* path);

// Copies the key fields of `record` into the dat's key slots.
void copyKeyValues(NolkDat* dat, const char* record);
// After a projection has read record `number` (its bytes `record`): its key values taken when a
// caller wants them, else the record remembered so they can be taken when first asked for.
inline void noteKeyValues(NolkDat* dat, int32_t number, const char* record) {
  if (!dat->record[56]) return;
  if (dat->keysWanted) copyKeyValues(dat, record);
  else dat->keysRecord = number;
}

// RunProjection for a dat whose projection runs filled (runsFilled), from the record's bytes:
// the output, its length and (when counting) its pieces put where the pointers given point.
inline const char* filledOutput(NolkDat* dat, int32_t record, const char* text, int16_t* length,
                                bool counting, int16_t* pieces) {
  PrjState& state = *dat->projection;
  const PrjProgram& p = *state.program;
  noteKeyValues(dat, record, text);
  fillOutput(p, state.output, text);
  if (length) *length = int16_t(p.filledLength);
  if (counting && pieces) *pieces = int16_t(p.filledPieces);
  return state.output.c_str();
}
// The same for a record read by recordBytes.
__attribute__((visibility("hidden"))) const char* RunFilledRead(NolkDat* dat, int32_t record,
                                                                int16_t* length, bool counting,
                                                                int16_t* pieces);
// The same for a shuffled plan (PrjProgram::shuffled), for any record; `state` is the dat's.
__attribute__((visibility("hidden"))) const char* RunShuffled(NolkDat* dat, PrjState& state, int32_t record,
                                                              int16_t* length, bool counting, int16_t* pieces);
// The same for any record, taken straight from the block held where it lies there.
inline const char* RunFilled(NolkDat* dat, int32_t record, int16_t* length, bool counting,
                             int16_t* pieces) {
  if (const char* text = heldRecord(dat, record))
    return filledOutput(dat, record, text, length, counting, pieces);
  return RunFilledRead(dat, record, length, counting, pieces);
}

// At most this many operations in one run (a program that never ends is stopped); tests lower it.
// Returns the limit it replaces.
int64_t setProjectionStepLimit(int64_t limit);

// Between the interpreter's files, not exported.
// The program's information on the dat's fields (PrjProgram::fields), read once (prjfields.cpp).
__attribute__((visibility("hidden"))) void readFieldInfo(NolkDat* dat, PrjProgram& p);
// The statements the interpreter runs in one step, and the plan of a straight main program, found
// for records of `recordLength` bytes (prjplan.cpp).
__attribute__((visibility("hidden"))) void findFused(NolkDat* dat, PrjProgram& p,
                                                     int32_t recordLength);
// RunProjection through the interpreter (prjrun.cpp).
__attribute__((visibility("hidden"))) const char* runInterpreted(NolkDat* dat, PrjState& state,
                                                                 int32_t record, bool counting,
                                                                 int32_t& length, int32_t& pieces);

}  // namespace nolk
